export default ['photo', 'rolls', 'frame', 'develop-tools', 'retouch', 'tone', 'frames', 'tether', 'sheets'];
