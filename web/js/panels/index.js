export default ['photo', 'frame', 'frames'];
