export default ['photo', 'rolls', 'tags', 'frame', 'develop-tools', 'retouch', 'tone', 'frames', 'tether'];
