export default ['photo', 'rolls', 'tags', 'frame', 'develop-tools', 'retouch', 'tone', 'frames', 'batch-export', 'tether', 'feedback'];
